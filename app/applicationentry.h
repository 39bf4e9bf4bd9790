#pragma once

// The whole life of the process: the application object with its names and
// icon, the one window, and the event loop whose result becomes the exit
// code. main() only calls this; tests call it to drive the real start-up.
int runApplication(int &argc, char **argv);
