// The shared libraries are assembled from their static archives; this unit only gives
// the linker a source to build the library around.
