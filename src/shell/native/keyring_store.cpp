#include "shell/native/keyring_store.hpp"

#include <libsecret/secret.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/gobject_ptr.hpp"

namespace vl::shell::native {
namespace {

constexpr std::string_view KEYRING_LOCKED = "the keyring is locked";

std::string display_text(const GError* error) {
  g_autoptr(GError) copy = g_error_copy(error);
  g_dbus_error_strip_remote_error(copy);
  return copy->message;
}

// The only session secrets may cross the bus in.
constexpr std::string_view ENCRYPTED_SESSION = "dh-ietf1024-sha256-aes128-cbc-pkcs7";

// A connection to the Secret Service with an encrypted session, or none. The library falls back
// to the plain session on its own when the service will not open the encrypted one, so the
// session it opened is looked at; a connection with a plain session is dropped, and so is the
// library's shared one, which would otherwise hand the same session to the next call.
SecretService* connect_encrypted(GCancellable* cancellable) {
  g_autoptr(GError) error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &error);
  if (!service) return nullptr;
  const char* algorithms = secret_service_get_session_algorithms(service);
  if (algorithms && algorithms == ENCRYPTED_SESSION) return service;
  g_object_unref(service);
  secret_service_disconnect();
  return nullptr;
}

// KEYRING_DEFAULT_STORE: the Secret Service connection with an encrypted session. A connection
// that worked is kept for the rest of the process; a failure is not (its reason is not kept
// either), so a Secret Service that starts after the client, as at login, serves the next call.
SecretService* default_store(GCancellable* cancellable) {
  static std::mutex guard;
  static SecretService* KEYRING_DEFAULT_STORE = nullptr;
  std::lock_guard lock(guard);
  if (!KEYRING_DEFAULT_STORE) KEYRING_DEFAULT_STORE = connect_encrypted(cancellable);
  return KEYRING_DEFAULT_STORE;
}

// What identifies one entry: its name under the service.
struct KeyringEntry {
  SecretService* service;
  std::string name;

  GHashTable* attributes() const {
    GHashTable* a = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(a, const_cast<char*>("service"), const_cast<char*>(KEYRING_SERVICE.data()));
    g_hash_table_insert(a, const_cast<char*>("username"), const_cast<char*>(name.c_str()));
    return a;
  }
};

Result<KeyringEntry> keyring_entry(std::string_view name, GCancellable* cancellable) {
  SecretService* service = default_store(cancellable);
  if (!service) return fail(std::string(KEYRING_NO_DEFAULT_STORE));
  return KeyringEntry{service, std::string(name)};
}

using Items = std::vector<platform::GObjectPtr<SecretItem>>;

// Every item of the entry, in any collection; locked ones included, their secrets unloaded.
Result<Items> find_items(const KeyringEntry& entry, bool load_secrets, GCancellable* cancellable) {
  g_autoptr(GHashTable) attributes = entry.attributes();
  g_autoptr(GError) error = nullptr;
  int flags = SECRET_SEARCH_ALL | (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0);
  GList* items = secret_service_search_sync(entry.service, nullptr, attributes,
                                            static_cast<SecretSearchFlags>(flags), cancellable, &error);
  if (error) return fail(display_text(error));
  return platform::adopt_object_list<SecretItem>(items);
}

}  // namespace

Result<std::optional<std::string>> keyring_store_get(std::string_view name, GCancellable* cancellable) {
  auto entry = keyring_entry(name, cancellable);
  if (!entry) return fail(entry.error());
  auto items = find_items(*entry, true, cancellable);
  if (!items) return fail(items.error());
  if (items->empty()) return std::optional<std::string>{};

  for (const auto& item : *items) {
    g_autoptr(SecretValue) value = secret_item_get_secret(item.get());
    if (!value) continue;  // locked: its secret was not loaded
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    if (!g_utf8_validate(bytes, static_cast<gssize>(length), nullptr))
      return fail("the stored value is not UTF-8 text");
    return std::optional<std::string>(std::string(bytes, length));
  }
  return fail(std::string(KEYRING_LOCKED));
}

Status keyring_store_set(std::string_view name, std::string_view value, GCancellable* cancellable) {
  auto entry = keyring_entry(name, cancellable);
  if (!entry) return fail(entry.error());

  // The collection is taken as it is: a locked keyring is reported, never unlocked with a
  // prompt, which would hold the calling thread until someone answers it.
  g_autoptr(GError) error = nullptr;
  platform::GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      entry->service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, &error));
  if (error) return fail(display_text(error));
  if (!collection) return fail("the keyring has no default collection");
  if (secret_collection_get_locked(collection.get())) return fail(std::string(KEYRING_LOCKED));

  g_autoptr(GHashTable) attributes = entry->attributes();
  const std::string label = "keyring:" + entry->name + "@" + std::string(KEYRING_SERVICE);
  g_autoptr(SecretValue) secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
  platform::GObjectPtr<SecretItem> item(secret_item_create_sync(collection.get(), nullptr, attributes, label.c_str(),
                                                                secret, SECRET_ITEM_CREATE_REPLACE, cancellable,
                                                                &error));
  if (error) return fail(display_text(error));
  return {};
}

Status keyring_store_delete(std::string_view name, GCancellable* cancellable) {
  auto entry = keyring_entry(name, cancellable);
  if (!entry) return fail(entry.error());
  auto items = find_items(*entry, false, cancellable);
  if (!items) return fail(items.error());
  for (const auto& item : *items) {
    g_autoptr(GError) error = nullptr;
    if (!secret_item_delete_sync(item.get(), cancellable, &error)) return fail(display_text(error));
  }
  return {};
}

Result<std::vector<std::string>> keyring_store_names(GCancellable* cancellable) {
  SecretService* service = default_store(cancellable);
  if (!service) return fail(std::string(KEYRING_NO_DEFAULT_STORE));
  g_autoptr(GHashTable) attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(KEYRING_SERVICE.data()));
  g_autoptr(GError) error = nullptr;
  const Items items = platform::adopt_object_list<SecretItem>(
      secret_service_search_sync(service, nullptr, attributes, SECRET_SEARCH_ALL, cancellable, &error));
  if (error) return fail(display_text(error));

  std::vector<std::string> names;
  for (const auto& item : items) {
    g_autoptr(GHashTable) item_attributes = secret_item_get_attributes(item.get());
    auto* username = static_cast<const char*>(g_hash_table_lookup(item_attributes, "username"));
    if (username) names.emplace_back(username);
  }
  return names;
}

}  // namespace vl::shell::native
