#pragma once

namespace ai {

// The AI subsystem's state for the whole process. It holds nothing until live transcription and the
// AI setup file are part of the build; it is registered now so every handler finds its state.
struct AiState {};

}  // namespace ai
