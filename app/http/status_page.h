// The status page served at GET /: one self-contained HTML file (no external
// assets) that shows the printer's state and the last jobs, refreshed every
// two seconds, and sends a test job. The page never holds the token: the
// integrator pastes it, or opens the page as /#token=<token>; it stays in the
// browser tab only (sessionStorage). With #token=<token>&send=1 the test job
// goes out as soon as the page has loaded.
#pragma once

#include <string>

namespace kvitor::http {

const std::string& StatusPage();

} // namespace kvitor::http
