// The profile reader's and the selection's time per line on long profiles.
#pragma once

namespace bench {

// Prints its table; true when the target is met. `scale` makes more or fewer repetitions.
bool time_profile_reader(double scale);

}  // namespace bench
