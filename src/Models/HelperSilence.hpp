#pragma once

namespace velkaro {

// Why the system has not yet let the sleep-flag helper keep the computer awake with the lid
// closed for this user, while that is wanted: for a while the helper answered only "not
// now", or nothing at all. As far as the application knows.
enum class HelperSilence {
    unexplained,      // the helper said "not now" and named no cause
    helperSilent,     // the helper gave no answer in time
    noPolkit,         // the helper finds no polkit on the system bus to ask
    polkitSilent,     // polkit gave the helper no answer in time
    polkitUnreadable, // polkit answered in a way the helper cannot read
};

} // namespace velkaro
