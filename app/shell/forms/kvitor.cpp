// The program's start: the application's title, then the three windows in
// the order TForm1 (which asks the printer), TForm2, TForm3.
#include "forms/forms.h"

namespace kvitor {

Kvitor::Kvitor(ui::Backend& backend, ui::Platform& platform) : app(backend)
{
    app.setTitle("Driver for TILLMATE");
    form1 = std::make_unique<TForm1>(app, platform);
    form2 = std::make_unique<TForm2>(backend, platform);
    form3 = std::make_unique<TForm3>(backend);
}

Kvitor::~Kvitor()
{
    // The engine's last task ends before the windows go.
    if (form1)
        form1->StopEngine();
    form3.reset();
    Form3 = nullptr;
    form2.reset();
    Form2 = nullptr;
    form1.reset();
}

int Kvitor::run()
{
    // The main window comes up with the status line the start-up check set.
    form1->show();
    return app.run();
}

} // namespace kvitor
