#include "records/historico.h"
