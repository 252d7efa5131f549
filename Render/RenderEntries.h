// What the render device gives the layers below it, installed once at start-up by the
// executable (and by tests that run the engine with a device): the engine's start-up, frame and
// shutdown entries of the render device (GameApp/EngineSubsystems.h), the screen quad that render
// buckets draw their quad passes on, the game window's render
// services (windowed switch, full-screen size, window size, resets, viewport), the object
// cache's view of video memory (in use: the render resources' total; ready: the device's
// ready flag; no separate budget), and the save games' thumbnail (the screen captured into a
// texture, whether it holds a picture, and emptying it before a thumbnail is read into it).
#pragma once

void InstallRenderDeviceEntries();
// Takes them out again (tests).
void RemoveRenderDeviceEntries();
