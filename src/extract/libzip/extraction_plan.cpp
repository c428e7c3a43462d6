#include "extract/libzip/extraction_plan.h"

#include <map>

#include "extract/libzip/entry_name.h"
#include "extract/libzip/name_filter.h"

namespace morvane {

UnzipError PlanExtraction(const std::vector<CheckedEntry>& entries, const UnzipOptions& options,
                          std::vector<PlannedEntry>& plan) {
    plan.clear();
    std::map<std::string, const CheckedEntry*> flattened;
    bool anySelected = false;
    for (const CheckedEntry& e : entries) {
        if (!IsSelected(e.name, options.include, options.exclude)) continue;
        anySelected = true;
        PlannedEntry p;
        p.entry = &e;
        if (options.useFolderNames) {
            p.relativeName = e.directory ? e.name.substr(0, e.name.size() - 1) : e.name;
        } else {
            if (e.directory) continue;
            p.relativeName = e.name.substr(e.name.rfind('/') + 1);
            auto [it, added] = flattened.try_emplace(FoldCase(p.relativeName), &e);
            if (!added)
                return {kUnzipBadArchive, "entries \"" + it->second->name + "\" and \"" + e.name +
                                              "\" would both become \"" + p.relativeName +
                                              "\" without their folders"};
        }
        p.relative = PathFromUtf8(p.relativeName);
        plan.push_back(std::move(p));
    }
    if (!options.include.empty() && !anySelected)
        return {kUnzipNoMatch, "no entry matches the names to extract"};
    return {};
}

}  // namespace morvane
