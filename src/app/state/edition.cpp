#include "app/state/edition.h"
