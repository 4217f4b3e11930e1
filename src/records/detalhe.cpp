#include "records/detalhe.h"
