// The files this program makes beside the user's for its own work: the temporary files of
// writes not yet finished, and the lock files of builds. They are told from the user's files by
// proof, never by their names alone: a user's ".sdf-backup" is as safe as any other file.
//
// Each run makes its temporary files in a directory in a work directory of its own there
// (".sdf-run-" and eight letters or digits), which it makes itself, which nobody else may add
// to, and which holds the run's record: a file marked as ours, locked while the run lives. A
// finished file is renamed from there into its place; the run removes the work directory as
// it ends. When a run is killed, the next run of the same user that writes into the directory
// finds the record unlocked and removes that work directory with what it holds, and nothing
// else: a file outside it, or a directory of that name that is not ours, stays.
#pragma once

#include <filesystem>
#include <string_view>

namespace sdf {

// True when `name` in `directory` is provably one of this program's work files: a work
// directory of a run (it holds our marked record), or a lock file that a build made (it holds
// our mark, or a build holds it). A listing leaves out these and nothing else.
bool IsOwnWorkFile(const std::filesystem::path& directory, std::string_view name);

// Removes every temporary file and lock file this run holds, and its records, at once and for
// good: for a program that is about to end without unwinding (an interrupt). Every thread that
// then tries to make or finish a temporary file waits until the program has ended.
void RemoveWorkFilesOfThisRun();

}  // namespace sdf
