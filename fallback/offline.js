// The offline page: shows that the client is offline, asks the desktop shell to try the web
// application again every 15 s and on "Try again", and opens the application's offline reader.
(function () {
  "use strict";

  // Replaced with the application's origin when the page is built into the program.
  var APP_ORIGIN = "@VL_APP_ORIGIN@";
  var RETRY_MS = 15000;

  var CONNECTING = { title: "Connecting to Velmora", message: "Checking your connection." };
  var OFFLINE = { title: "You are offline", message: "Velmora could not be reached. We will keep trying." };

  function byId(id, mustBeButton) {
    var el = document.getElementById(id);
    if (!el || (mustBeButton && !(el instanceof HTMLButtonElement))) {
      throw new Error("missing element #" + id);
    }
    return el;
  }

  var title = byId("title");
  var message = byId("message");
  var retry = byId("retry", true);
  var reader = byId("reader", true);

  function show(texts) {
    title.textContent = texts.title;
    message.textContent = texts.message;
  }

  function showOffline() {
    show(OFFLINE);
  }

  // The shell's invoke entry point, looked up anew at every call.
  function invoke(command) {
    var shell = window.__VL_SHELL__;
    if (!shell || typeof shell.invoke !== "function") {
      return Promise.reject(new Error("shell bridge unavailable"));
    }
    try {
      return Promise.resolve(shell.invoke(command));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function attempt() {
    retry.disabled = true;
    show(CONNECTING);
    invoke("retry_connect").then(
      function (connected) {
        // On true the program is replacing this page with the application.
        if (!connected) showOffline();
      },
      function () {
        showOffline();
      }
    ).then(function () {
      retry.disabled = false;
    });
  }

  retry.addEventListener("click", attempt);
  reader.addEventListener("click", function () {
    window.location.href = APP_ORIGIN + "/offline";
  });

  showOffline();
  window.setInterval(attempt, RETRY_MS);
})();
