// SPDX-License-Identifier: GPL-3.0-or-later
#include "internet/secret_store.h"

#include <libsecret/secret.h>

namespace kestrum {

namespace {

// The schema's name is how the keyring's own tools (seahorse, secret-tool)
// show and find the item: secret-tool lookup server HOST user NAME.
const SecretSchema* ftp_schema() {
    static const SecretSchema schema = {
        "org.kestrum.FtpPassword",
        SECRET_SCHEMA_NONE,
        {{"server", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"user", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// GLib ends the whole process when its shared session-bus connection
// closes (a desktop session that ends, a test's private bus that stops);
// losing the keyring must only lose the keyring. Once a connection stands,
// that exit is switched off.
void keep_running_when_the_bus_closes() {
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        g_object_unref(bus);
    }
}

// A GError becomes Unavailable with its text; none is success.
SecretStatus outcome(GError* e, std::string* error) {
    if (!e) return SecretStatus::Ok;
    if (error) *error = e->message ? e->message : "Secret Service error";
    g_error_free(e);
    return SecretStatus::Unavailable;
}

}  // namespace

SecretStatus secret_lookup_ftp_password(const std::string& server, const std::string& user, std::string& password,
                                        std::string* error) {
    keep_running_when_the_bus_closes();
    GError* e = nullptr;
    gchar* found = secret_password_lookup_sync(ftp_schema(), nullptr, &e, "server", server.c_str(), "user",
                                               user.c_str(), nullptr);
    if (e) return outcome(e, error);
    if (!found) return SecretStatus::NotFound;
    password = found;
    secret_password_free(found);
    return SecretStatus::Ok;
}

SecretStatus secret_store_ftp_password(const std::string& server, const std::string& user,
                                       const std::string& password, std::string* error) {
    keep_running_when_the_bus_closes();
    GError* e = nullptr;
    const std::string label = "Kestrum FTP password for " + (user.empty() ? std::string() : user + " at ") + server;
    const gboolean ok = secret_password_store_sync(ftp_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                   password.c_str(), nullptr, &e, "server", server.c_str(), "user",
                                                   user.c_str(), nullptr);
    if (!ok && !e) {
        if (error) *error = "the keyring refused the password";
        return SecretStatus::Unavailable;
    }
    return outcome(e, error);
}

SecretStatus secret_clear_ftp_password(const std::string& server, const std::string& user, std::string* error) {
    keep_running_when_the_bus_closes();
    GError* e = nullptr;
    const gboolean removed =
        secret_password_clear_sync(ftp_schema(), nullptr, &e, "server", server.c_str(), "user", user.c_str(), nullptr);
    if (e) return outcome(e, error);
    return removed ? SecretStatus::Ok : SecretStatus::NotFound;
}

void secret_service_forget() { secret_service_disconnect(); }

}  // namespace kestrum
