#include "hid/EUSBException.h"
