#include "startup/delimited_file.h"

#include "core/paths.h"
#include "core/regular_file.h"

namespace morvane {

namespace {

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool EndsField(char c) { return c == ',' || IsLineEnd(c); }

// CR LF is one line end; a lone CR or LF is one too.
void SkipLineEnd(std::string_view content, std::size_t& pos) {
    if (content[pos] == '\r') {
        ++pos;
        if (pos < content.size() && content[pos] == '\n') ++pos;
    } else {
        ++pos;
    }
}

}  // namespace

std::vector<std::string> ParseDelimitedFields(std::string_view content, std::size_t maxFields) {
    std::vector<std::string> fields;
    // An editor that saved the file as UTF-8 puts a byte-order mark before the first field;
    // it is no part of the field.
    std::size_t pos = content.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    // A comma always promises one more field, even an empty one; a line end does not.
    bool afterComma = false;
    while (fields.size() < maxFields) {
        while (pos < content.size() && IsBlank(content[pos])) ++pos;
        if (pos == content.size()) {
            if (afterComma) fields.emplace_back();
            break;
        }
        if (IsLineEnd(content[pos]) && !afterComma) {
            SkipLineEnd(content, pos);  // a blank line holds no field
            continue;
        }
        std::string value;
        if (content[pos] == '"') {
            // The quotes are not part of the value. A quote left open ends with its line, so a
            // damaged file cannot swallow the fields after it.
            const std::size_t begin = ++pos;
            while (pos < content.size() && content[pos] != '"' && !IsLineEnd(content[pos])) ++pos;
            value.assign(content.substr(begin, pos - begin));
            if (pos < content.size() && content[pos] == '"') ++pos;
            while (pos < content.size() && !EndsField(content[pos])) ++pos;
        } else {
            const std::size_t begin = pos;
            while (pos < content.size() && !EndsField(content[pos])) ++pos;
            std::size_t end = pos;
            while (end > begin && IsBlank(content[end - 1])) --end;
            value.assign(content.substr(begin, end - begin));
        }
        fields.push_back(std::move(value));
        if (pos == content.size()) break;
        if (content[pos] == ',') {
            ++pos;
            afterComma = true;
        } else {
            SkipLineEnd(content, pos);
            afterComma = false;
        }
    }
    return fields;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    return ReadRegularFile(PathFromText(path));
}

}  // namespace morvane
