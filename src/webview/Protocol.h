#pragma once

// What the editor's web view and its helper process share, each part in a
// header of its own. Plain C++ only: the helper is built without JUCE.
#include "Framing.h"
#include "HelperRestart.h"
#include "PageEventGuard.h"
#include "PageRoot.h"
#include "PageSocket.h"
#include "PageVisibility.h"
#include "SendQueue.h"
