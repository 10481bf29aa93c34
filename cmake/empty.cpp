// Intentionally empty: keeps a library linkable while its folder has no sources.
