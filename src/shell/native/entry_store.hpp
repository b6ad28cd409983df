#pragma once
// Named text entries of one keyring service: what the offline keys are written against, so that
// they can be tested with an in-memory store.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace vl::shell::native {

class EntryStore {
 public:
  virtual ~EntryStore() = default;
  // The entry's value; nullopt when there is no such entry.
  virtual Result<std::optional<std::string>> get(std::string_view name) = 0;
  // Creates the entry or replaces its value.
  virtual Status set(std::string_view name, std::string_view value) = 0;
  // Deletes the entry; a missing entry counts as deleted.
  virtual Status remove(std::string_view name) = 0;
  // Names of every entry of the service.
  virtual Result<std::vector<std::string>> names() = 0;
};

}  // namespace vl::shell::native
