#include "records/queda.h"
