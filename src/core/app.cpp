// App itself is plain data; see app.h.
#include "core/app.h"
