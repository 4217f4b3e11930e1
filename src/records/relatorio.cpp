#include "records/relatorio.h"
