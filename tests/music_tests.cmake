qb_test(music_test music_test.cpp LIBS qbmusic qbloudness PkgConfig::OPENMPT)
