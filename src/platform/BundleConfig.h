#pragma once

#include <QString>

#include <optional>

namespace pendra {

// A value of the application's built-in configuration (":/config.json", keys such as "SUPABASE_URL").
// An environment variable of the same name, when set, overrides the built-in value. Nothing when the
// key is absent or its value is not text.
std::optional<QString> bundleConfigValue(const QString& key);

} // namespace pendra
