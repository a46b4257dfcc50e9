# The sound layer: played through SDL's dummy and disk audio drivers.
qb_test(sound_test sound_test.cpp LIBS qbsound PkgConfig::OPENMPT)
