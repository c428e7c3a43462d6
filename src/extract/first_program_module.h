#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/session.h"

namespace morvane {

// Extracts ZipPath into TargetDir through the session's extractor and leaves the result in
// UnzipResult (0 for success). An archive that cannot even be opened gives a code other than 0,
// never the previous result. obsoleteFiles, relative to TargetDir, are removed once the
// extraction has succeeded, unless the archive itself supplies them. reportCode is kept in the
// install's journal, for the report of an install that the next start finishes.
void UnzipArchive(Session& s, const std::string& ZipPath, const std::string& TargetDir,
                  std::int16_t PromptOverwrite, std::int16_t OverwriteFiles, std::int16_t ListOnly,
                  std::int16_t UseFolderNames, std::int32_t IncludeCount,
                  std::int32_t ExcludeCount, const std::vector<std::string>& obsoleteFiles = {},
                  const std::string& reportCode = {});

// The callbacks the extraction calls while it works.
std::int32_t UnzipPrintCallback(const std::string& text);
// Asks "Overwrite <name>?" (Yes/No/Cancel); 102 for Yes or when it cannot be asked, 100 for No,
// 104 for Cancel.
std::int32_t UnzipReplaceCallback(Session& s, const std::string& name);
std::int32_t UnzipPasswordCallback();
void UnzipMessageCallback();

}  // namespace morvane
