// The translation unit that precompiles the headers every test program includes
// (tests/CMakeLists.txt, target test_headers); it holds no code of its own.
