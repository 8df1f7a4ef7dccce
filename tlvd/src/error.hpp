// The store's modules include their errors by this short name; the definitions are public.
#pragma once

#include <tlvd/error.hpp>
