// The CRT's <new.h>, which Wine lacks: the allocation functions.
#pragma once

#include <vcruntime_new.h>
