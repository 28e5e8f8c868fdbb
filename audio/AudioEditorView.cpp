#include "audio/AudioEditorView.h"
