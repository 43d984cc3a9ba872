#pragma once

// The POSIX function index() makes a global namespace of that name impossible, so the index client's
// module lives in capture::index.
namespace capture::index {

// The index client's state for the whole process. It holds nothing until the index client is part of
// the build (it will hold the index program's supervisor); it is registered now so every handler finds
// its state.
struct IndexState {};

}  // namespace capture::index
