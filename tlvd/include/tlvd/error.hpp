// The store's error values for its users. They are kept with the rest of the store's code; this
// header makes them reachable through the public include path.
#pragma once

#include "../../src/error.hpp"
