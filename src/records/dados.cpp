#include "records/dados.h"
