// The library bound the way the player binds it: found in the system
// directory through the platform layer.
#pragma once

#include "harness.h"

WaveOutApi bind_like_player();
