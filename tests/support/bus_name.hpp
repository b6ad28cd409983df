#pragma once
// Names on the session bus, as a test waits for a service to come or go.
namespace vl::test {

// Whether the name has an owner on the session bus now; false when the bus cannot be reached.
bool name_has_owner(const char* name);

}  // namespace vl::test
