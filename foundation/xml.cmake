# XML element trees, their text form (built with expat), typed value helpers
# and name maps. The tests also run under the thread sanitizer (the elements
# of one build end on any thread).
find_package(EXPAT REQUIRED)
kv_foundation_area(xml DEPENDS core util LIBS EXPAT::EXPAT TEST_LIBS kv_testsupport TEST_LABELS tsan)
