#pragma once

#include <curl/curl.h>

namespace morvane {

// The failures of the line, which another attempt may overcome; the rest (a refused URL,
// a redirect loop, an error status) it would only meet again.
bool IsNetworkFailure(CURLcode code);

}  // namespace morvane
