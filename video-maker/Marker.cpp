#include "video-maker/Marker.h"
