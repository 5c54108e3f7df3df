#include "engine/ModelReader.h"
