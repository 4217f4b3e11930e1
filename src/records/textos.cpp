#include "records/textos.h"
