#pragma once

#include <QByteArray>

namespace pendra::test {

// The reason phrase the fake HTTP servers send after a status code.
QByteArray reasonPhrase(int status);

} // namespace pendra::test
