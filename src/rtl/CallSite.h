#pragma once

// The address just after the call to the enclosing function: it names the call site that a
// failure raised there is reported at. Only meaningful in functions that are never inlined.
#define RTL_CALL_SITE() __builtin_return_address(0)
