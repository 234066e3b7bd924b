#pragma once

// Types and constants only: the functions are reached through the table below.
// GLib headers use "signals" as a field name, which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <QString>

namespace pendra {

// Each entry: the member's name and the library function it holds.
#define PENDRA_SECRET_FUNCTIONS(X)                                                                                     \
    X(collection_for_alias_sync, secret_collection_for_alias_sync)                                                     \
    X(collection_get_locked, secret_collection_get_locked)                                                             \
    X(error_get_quark, secret_error_get_quark)                                                                         \
    X(item_delete_sync, secret_item_delete_sync)                                                                       \
    X(item_get_attributes, secret_item_get_attributes)                                                                 \
    X(item_get_locked, secret_item_get_locked)                                                                         \
    X(item_get_secret, secret_item_get_secret)                                                                         \
    X(item_load_secret_sync, secret_item_load_secret_sync)                                                             \
    X(item_load_secrets_sync, secret_item_load_secrets_sync)                                                           \
    X(item_set_secret_sync, secret_item_set_secret_sync)                                                               \
    X(service_get_sync, secret_service_get_sync)                                                                       \
    X(service_search_sync, secret_service_search_sync)                                                                 \
    X(service_store_sync, secret_service_store_sync)                                                                   \
    X(value_get, secret_value_get)                                                                                     \
    X(value_new, secret_value_new)                                                                                     \
    X(value_unref, secret_value_unref)                                                                                 \
    X(object_ref, g_object_ref)                                                                                        \
    X(object_unref, g_object_unref)                                                                                    \
    X(cancellable_new, g_cancellable_new)                                                                              \
    X(cancellable_cancel, g_cancellable_cancel)                                                                        \
    X(io_error_quark, g_io_error_quark)                                                                                \
    X(dbus_error_quark, g_dbus_error_quark)

// The Secret Service client library, opened the first time the keyring is used rather than at
// start-up, with the GObject and GIO functions that come with it (GIO, GObject and libgcrypt load only
// then). Plain GLib is linked as usual: Qt has it loaded already.
struct SecretLibrary {
    // Parenthesised: g_object_ref is also a function-like macro.
#define PENDRA_SECRET_MEMBER(member, function) decltype(&(::function)) member = nullptr;
    PENDRA_SECRET_FUNCTIONS(PENDRA_SECRET_MEMBER)
#undef PENDRA_SECRET_MEMBER

    // The library with every function resolved, or null when it cannot be had (loadError() says why).
    // Opened once, on first call, from any thread.
    static const SecretLibrary* get();
    static QString loadError();

    // The file opened by the first get(); tests name one that does not exist.
    static constexpr const char* kDefaultFileName = "libsecret-1.so.0";
    static void setFileName(const QString& fileName);
};

} // namespace pendra
