// App itself is plain data; see app.h.
#include "app/app.h"
