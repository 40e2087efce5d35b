// The OpenAPI description of the HTTP interface, docs/openapi.json, built
// into kvitor as it is (GET /openapi.json), and the API's version, its
// info.version: one text, so that the answers and the document are one.
#pragma once

#include <string_view>

namespace kvitor::http {

std::string_view OpenApiDocument();
// The API's version ("1.1"), as /status tells it beside the program's.
std::string_view ApiVersion();

} // namespace kvitor::http
