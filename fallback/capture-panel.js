// The capture panel: shows how long the panel has been visible, and offers Stop and Hide. The
// header is the panel's title bar: pressing it moves the window.
(function () {
  "use strict";

  var TICK_MS = 1000;

  function byId(id) {
    var el = document.getElementById(id);
    if (!el) throw new Error("missing element #" + id);
    return el;
  }

  var elapsed = byId("elapsed");
  var started = Date.now();
  var timer = null;

  // Quiet call of the shell's invoke entry point: nothing without the shell, failures dropped.
  function call(command) {
    var shell = window.__VL_SHELL__;
    if (!shell || typeof shell.invoke !== "function") return;
    try {
      Promise.resolve(shell.invoke(command)).catch(function () {});
    } catch (e) {
      // dropped
    }
  }

  function twoDigits(n) {
    return n < 10 ? "0" + n : String(n);
  }

  function render() {
    var s = Math.max(0, Math.floor((Date.now() - started) / 1000));
    var h = Math.floor(s / 3600);
    var m = Math.floor((s % 3600) / 60);
    elapsed.textContent = twoDigits(h) + ":" + twoDigits(m) + ":" + twoDigits(s % 60);
  }

  function sync() {
    if (document.visibilityState === "visible") {
      started = Date.now();
      render();
      if (timer === null) timer = window.setInterval(render, TICK_MS);
    } else if (timer !== null) {
      window.clearInterval(timer);
      timer = null;
    }
  }

  document.addEventListener("visibilitychange", sync);
  byId("stop").addEventListener("click", function () {
    call("capture_panel_stop");
  });
  byId("close").addEventListener("click", function () {
    call("hide_capture_panel");
  });
  byId("drag").addEventListener("mousedown", function (event) {
    var target = event.target;
    if (target instanceof Element && target.closest("button")) return;
    call("plugin:window|start_dragging");
  });

  sync();
})();
