#pragma once

namespace meeting_storage {

// Storage sync's state for the whole process. It holds nothing until storage sync is part of the
// build; it is registered now so every handler finds its state.
struct StorageState {};

}  // namespace meeting_storage
