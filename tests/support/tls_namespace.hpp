#pragma once
// libcurl trusts only the system bundle. A test binary with HTTPS servers of its own calls this
// before main (and so before any thread), from a constructor: it makes a test CA and a server
// certificate for 127.0.0.1 and localhost in a new folder, then re-runs the binary with the same
// arguments in a private mount namespace where that CA is the system bundle, with `variable`
// naming the folder (ca.pem, ca.key, server.pem, server.key). Does nothing when `variable` is set
// already (the re-run) or without root, which the namespace needs.
namespace vl::test {

void enter_tls_namespace(const char* variable);

}  // namespace vl::test
