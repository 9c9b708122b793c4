// Renders what melt would of a melt command line's clips, through MLT's own "melt" producer
// (the same parser, loaders, frei0r module and Kdenlive project reader), and writes the frames as
// raw RGBA. It pulls the frames itself, one after the other, instead of starting a consumer's
// thread: melt's avformat consumer starts its worker before it marks itself running, and a
// worker that looks first (a loaded machine) ends at once, so melt exits 0 with no frames or
// waits for ever. Like that consumer it stops at the first frame past the end (the producer
// pauses there) and asks for the frames in RGBA.
//
//   vl_mlt_frames PROFILE_FILE OUT.raw CLIP [ARGS...]   e.g. color:red out=3 -filter frei0r.x
//   vl_mlt_frames --has SERVICE...                      exit 0 when MLT has those producers or filters
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <framework/mlt.h>

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "vl_mlt_frames: %s\n", message.c_str());
  return 1;
}

bool known(mlt_repository repository, const char* service) {
  for (mlt_properties list : {mlt_repository_producers(repository), mlt_repository_filters(repository)}) {
    for (int i = 0; list && i < mlt_properties_count(list); ++i) {
      const char* name = mlt_properties_get_name(list, i);
      if (name && std::strcmp(name, service) == 0) return true;
    }
  }
  return false;
}

// The frames of `clip` (melt's arguments, null-terminated) into `out`; 0 when all went well.
int render(mlt_profile profile, char** clip, const char* out) {
  mlt_producer producer = mlt_factory_producer(profile, "melt", clip);
  if (!producer) return fail("MLT made no producer of those arguments");
  const mlt_position length = mlt_producer_get_length(producer);
  int code = 0;
  mlt_consumer consumer = mlt_consumer_new(profile);
  FILE* file = std::fopen(out, "wb");
  if (length <= 0) {
    code = fail("the clips have no length");
  } else if (!consumer || mlt_consumer_connect(consumer, MLT_PRODUCER_SERVICE(producer))) {
    code = fail("cannot connect a consumer");
  } else if (!file) {
    code = fail(std::string("cannot write ") + out);
  }
  for (mlt_position written = 0; code == 0;) {
    mlt_frame frame = mlt_consumer_get_frame(consumer);
    if (!frame) {
      code = fail("no frame " + std::to_string(written));
      break;
    }
    if (mlt_properties_get_double(MLT_FRAME_PROPERTIES(frame), "_speed") == 0.0) {
      mlt_frame_close(frame);
      break;
    }
    // A producer that never pauses would run on for ever, as it would in melt.
    if (written == length) {
      mlt_frame_close(frame);
      code = fail("still playing after its length of " + std::to_string(length) + " frames");
      break;
    }
    mlt_image_format format = mlt_image_rgba;
    int width = profile->width, height = profile->height;
    uint8_t* image = nullptr;
    const size_t size = static_cast<size_t>(profile->width) * static_cast<size_t>(profile->height) * 4;
    if (mlt_frame_get_image(frame, &image, &format, &width, &height, 0) || !image || format != mlt_image_rgba ||
        width != profile->width || height != profile->height) {
      code = fail("frame " + std::to_string(written) + " has no " + std::to_string(profile->width) + "x" +
                  std::to_string(profile->height) + " RGBA image");
    } else if (std::fwrite(image, 1, size, file) != size) {
      code = fail(std::string("cannot write ") + out);
    }
    mlt_frame_close(frame);
    ++written;
  }
  if (file && std::fclose(file) != 0 && code == 0) code = fail(std::string("cannot write ") + out);
  if (consumer) mlt_consumer_close(consumer);
  mlt_producer_close(producer);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  const bool query = argc >= 3 && std::strcmp(argv[1], "--has") == 0;
  if (!query && argc < 4) {
    std::fprintf(stderr, "usage: vl_mlt_frames PROFILE_FILE OUT.raw CLIP [ARGS...] | --has SERVICE...\n");
    return 2;
  }
  mlt_log_set_level(MLT_LOG_QUIET);
  mlt_repository repository = mlt_factory_init(nullptr);
  if (!repository) return fail("MLT does not start (MLT_REPOSITORY?)");
  int code = 0;
  if (query) {
    for (int i = 2; i < argc; ++i) {
      if (!known(repository, argv[i])) code = fail(std::string("MLT has no producer or filter ") + argv[i]);
    }
  } else {
    // A profile file, read as it is (a name MLT does not know would quietly give its default).
    mlt_profile profile = mlt_profile_load_file(argv[1]);
    if (!profile || profile->width < 1 || profile->height < 1) {
      code = fail(std::string("cannot read the profile ") + argv[1]);
    } else {
      // As melt's -profile: a project's own profile does not replace it.
      profile->is_explicit = 1;
      // argv ends with a null pointer, as the melt producer wants its list to.
      code = render(profile, argv + 3, argv[2]);
    }
    if (profile) mlt_profile_close(profile);
  }
  mlt_factory_close();
  return code;
}
