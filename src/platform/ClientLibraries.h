#pragma once

namespace pendra {

// Opens the client libraries that otherwise load on their first use (the keyring's and the sound
// server's), on the calling thread: a launch that will need them soon loads them beside other work.
void loadClientLibraries();

} // namespace pendra
