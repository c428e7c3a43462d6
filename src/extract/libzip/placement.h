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

// Moves the staged files into place by rename, so that an existing file, or a link planted
// in its place, is replaced and never written through. The staged files and a journal of the
// moves reach the disk first, so that the next start finishes a run killed among them. The
// files replaced are kept in the staging folder until every entry is in place; if one cannot
// be moved (a file another program holds open included), every move is undone and the
// folders created are removed, leaving the target as it was, and the first failure is the
// one reported. package names the archive in the journal.
UnzipError MoveIntoPlace(const std::filesystem::path& target, const std::vector<PlannedEntry>& plan,
                         const StagingFolder& staging, const std::string& package);

// Removes the files (relative to target, program text) that the package no longer supplies.
// A name that would reach outside target, or that is a folder, is left alone.
void RemoveObsolete(const std::filesystem::path& target, const std::vector<std::string>& obsolete,
                    const std::vector<PlannedEntry>& supplied);

// Creates the folders of relative below target that are missing, noting each one created.
UnzipError CreateFolders(const std::filesystem::path& base, const std::filesystem::path& relative,
                         std::vector<std::filesystem::path>& created);

// Removes folders noted by CreateFolders, the deepest first, where they are empty.
void RemoveCreatedFolders(const std::vector<std::filesystem::path>& created);

}  // namespace morvane
