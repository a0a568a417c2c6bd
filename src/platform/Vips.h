#pragma once
// libvips start-up, once per process, from whichever thread gets there first.
namespace orva {

// Starts libvips and switches its operation cache off: the station reads files
// that are replaced under the same name (a camera reusing DSC_0001.JPG), and a
// cached decode of the old file must never answer for the new one.
// Answers whether libvips is usable.
bool ensureVipsStarted();

} // namespace orva
