// The `board` program's hold on its state folder: one board at a time keeps a folder.
#pragma once

#include <string>

namespace state_lock {

constexpr const char* LOCK_FILE = "board.lock";

// Makes the folder when it is not there and takes an advisory write lock on its lock file, which
// then holds this process's pid; the host lets the lock go however the process ends. False, with
// *refusal the line that says why ("board: the state folder DIR is in use by pid N" when another
// process holds it), before any other file of the folder is read or changed.
bool hold(const std::string& dir, std::string* refusal);

} // namespace state_lock
