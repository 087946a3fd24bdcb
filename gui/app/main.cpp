// quillory-gui: the desktop program. Everything happens in startup::run.
#include "gui/app/startup.h"

int main(int argc, char** argv) { return quillory::gui::startup::run(argc, argv); }
