// What the program says of its start in its log: a password store it could
// not use, why this copy sends nothing (another copy holds the port or the
// data file), and whether the HTTP interface that "kvitor.ini" switches on
// serves. Never the password, never the token: the texts are the program's.
#include "forms/forms.h"

#include "app_log.h"
#include "http_interface.h"

namespace kvitor {

void ReportStart(const Kvitor& program)
{
    const TForm1& form = *program.form1;
    if (!form.passwordProblem().empty())
        Log(form.passwordProblem() + "; the default operator password is used");
    if (!form.holdsPort())
        Log(form.Label4.text()); // why nothing is sent
    if (!form.httpProblem().empty())
        Log(form.httpProblem());
    else if (form.httpInterface())
        Log("the HTTP interface serves on 127.0.0.1:" + std::to_string(form.httpInterface()->port()));
}

} // namespace kvitor
