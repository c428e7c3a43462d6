#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "extract/libzip/extraction_plan.h"
#include "extract/libzip/staging.h"
#include "extract/libzip/unzip_error.h"

namespace morvane {

// Looks, without changing anything, at what is on disk where the entries go: a folder where a
// file goes, or a file or link where a folder is needed, fails; an existing file (or link) at
// a file's destination marks it existing.
UnzipError CheckDestinations(const std::filesystem::path& target, std::vector<PlannedEntry>& plan);

// What the install journal keeps about the package besides its moves.
struct InstallRecord {
    std::string package;     // the archive's name, for the record
    std::string reportCode;  // the code its install report names
    // Files (UTF-8 below target) that go once every entry is in place, unless an entry put
    // its file there: the package's old program file.
    std::vector<std::string> removals;
};

// Moves the staged files into place by rename, so that an existing file, or a link planted
// in its place, is replaced and never written through. The staged files and a journal of the
// moves reach the disk first, so that the next start finishes a run killed among them; the
// journal turned round for an undo is written beside it, and the folders the moves need and
// a second name for every file they replace are made, before the first move, so that a move
// that fails on a full disk can still be undone. The files replaced are kept in the staging
// folder until every entry is in place; if one cannot be moved (a file another program holds
// open included), every move is undone and the folders created are removed, leaving the
// target as it was, and the first failure is the one reported. Once every entry is in place
// the record's removals go, before the journal does.
UnzipError MoveIntoPlace(const std::filesystem::path& target, const std::vector<PlannedEntry>& plan,
                         const StagingFolder& staging, const InstallRecord& record);

// The names of the files (relative to target, program text) that the package no longer
// supplies, in UTF-8 as the journal keeps them; a name that would reach outside target is
// left out.
std::vector<std::string> ObsoleteNames(const std::vector<std::string>& obsolete);

// Creates the folders of relative below target that are missing, noting each one created.
UnzipError CreateFolders(const std::filesystem::path& base, const std::filesystem::path& relative,
                         std::vector<std::filesystem::path>& created);

// Removes folders noted by CreateFolders, the deepest first, where they are empty.
void RemoveCreatedFolders(const std::vector<std::filesystem::path>& created);

}  // namespace morvane
