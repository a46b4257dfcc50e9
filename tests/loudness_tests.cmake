# The loudness meter's wrapper the music test relies on, on known signals.
if(TARGET qbloudness)
  qb_test(loudness_test loudness_test.cpp LIBS qbloudness)
endif()
