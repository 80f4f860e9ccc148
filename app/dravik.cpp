// dravik: the window.

#include "ui/Texts.h"
#include "ui/Unit1.h"

int main(int argc, char** argv)
{
    TApplication Program(argc, argv);
    Application->Initialize();
    Application->SetTitle(ApplicationTitle);
    Application->CreateForm(Dravik);
    return Application->Run();
}
