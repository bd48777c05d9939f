#include "tests/support/sound_server.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/support/file_bytes.h"

namespace songs::testing {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// How long a server may take to start, and its sink to deliver sound: an idle
// null sink of PulseAudio's takes up to 2 s.
constexpr auto kStartPatience = 5s;

constexpr char kFakeTimeLibrary[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";

// The servers are unpacked from Debian's packages into the build by the test
// sound_servers, and started from there: never the machine's own, installed or
// not.
std::string Unpacked(const std::string& path) { return std::string(SOUND_SERVERS_DIR) + path; }

bool Runnable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

std::string NotUnpacked(const std::string& what) {
  return what + " is not unpacked in " SOUND_SERVERS_DIR " (the test sound_servers fetches it)";
}

// PulseAudio's modules folder, named after its version (usr/lib/pulse-16.1+dfsg1/modules).
std::string PulseAudioModules() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(Unpacked("/usr/lib"), error))
    if (entry.path().filename().string().starts_with("pulse-")) return entry.path() / "modules";
  return {};
}

// True once a server listens on the unix socket |path|.
bool Listening(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const bool up = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return up;
}

bool Alive(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

}  // namespace

std::unique_ptr<SoundServer> SoundServer::Start(Kind kind, const Options& options, std::string* why_not) {
  std::string name = kind == Kind::kPulseAudio ? "PulseAudio" : "PipeWire";
  if (kind == Kind::kPipeWire)
    name += options.quantum ? " at quantum " + std::to_string(options.quantum) : " at its own quantum";
  std::unique_ptr<SoundServer> server(new SoundServer(name));
  if (!options.faketime.empty() && ::access(kFakeTimeLibrary, R_OK) != 0) {
    *why_not = std::string("libfaketime is not installed (") + kFakeTimeLibrary + ")";
    return nullptr;
  }
  if (::pipe2(server->stop_, O_CLOEXEC) != 0) {
    *why_not = std::string("no pipe: ") + std::strerror(errno);
    return nullptr;
  }
  const bool started = kind == Kind::kPulseAudio ? server->StartPulseAudio(options, why_not)
                                                 : server->StartPipeWire(options, why_not);
  if (!started || !server->AwaitSound(why_not)) return nullptr;
  return server;
}

SoundServer::~SoundServer() {
  for (const pid_t pid : helpers_) ::kill(pid, SIGKILL);
  if (server_ > 0) ::kill(server_, SIGKILL);
  if (stop_[1] >= 0) ::close(stop_[1]);
  if (capture_.joinable()) capture_.join();
  for (const pid_t pid : helpers_) ::waitpid(pid, nullptr, 0);
  if (server_ > 0) ::waitpid(server_, nullptr, 0);
  if (stop_[0] >= 0) ::close(stop_[0]);
}

bool SoundServer::StartPulseAudio(const Options& options, std::string* why_not) {
  const std::string pulseaudio = Unpacked("/usr/bin/pulseaudio"), parec = Unpacked("/usr/bin/parec"),
                    modules = PulseAudioModules();
  if (!Runnable(pulseaudio) || !Runnable(parec) || modules.empty()) {
    *why_not = NotUnpacked("PulseAudio (pulseaudio, pulseaudio-utils)");
    return false;
  }
  const std::string run = dir_ / "run", home = dir_ / "home", config = dir_ / "asound.conf";
  ::mkdir(run.c_str(), 0700);
  ::mkdir(home.c_str(), 0700);
  WriteFileBytes(config, "pcm.!default { type pulse }\nctl.!default { type pulse }\n");
  server_env_ = {"XDG_RUNTIME_DIR=" + run, "HOME=" + home, "DBUS_SESSION_BUS_ADDRESS=disabled:"};
  environment_ = server_env_;
  environment_.push_back("ALSA_CONFIG_PATH=" + config);
  // The server's own library beside its modules, both unpacked.
  server_env_.push_back("LD_LIBRARY_PATH=" + Unpacked("/usr/lib/x86_64-linux-gnu/pulseaudio") + ":" +
                        modules);
  std::vector<std::string> extra;
  if (!options.faketime.empty())
    extra = {std::string("LD_PRELOAD=") + kFakeTimeLibrary, "FAKETIME=" + options.faketime};
  // Shared memory off: with it, the server once aborted on an assertion here.
  server_ = Spawn({pulseaudio, "-n", "--daemonize=no", "--dl-search-path=" + modules, "--exit-idle-time=-1",
                   "--disallow-exit", "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr", "-L",
                   "module-native-protocol-unix auth-anonymous=1", "-L",
                   "module-null-sink sink_name=cap rate=48000 channels=1 format=s16le"},
                  options, "pulseaudio.log", extra);
  const auto deadline = Steady::now() + kStartPatience;
  while (!Listening(run + "/pulse/native")) {
    if (!Alive(server_) || Steady::now() > deadline) {
      *why_not = "PulseAudio did not start: " + LastLine("pulseaudio.log");
      return false;
    }
    std::this_thread::sleep_for(2ms);
  }
  // parec hands over 2 s blocks unless asked for less: 10 ms, each read as the sink's
  // sound reaches it.
  paced_reads_ = true;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  helpers_.push_back(Spawn({parec, "-d", "cap.monitor", "--raw", "--latency-msec=10", "--format=s16le",
                            "--rate=48000", "--channels=1"},
                           options, "parec.log", {}, out[1]));
  ::close(out[1]);
  capture_ = std::thread([this, fd = out[0]] { Capture(fd); });
  return true;
}

bool SoundServer::StartPipeWire(const Options& options, std::string* why_not) {
  const std::string pipewire = Unpacked("/usr/bin/pipewire"), wireplumber = Unpacked("/usr/bin/wireplumber"),
                    plugins = Unpacked("/usr/lib/x86_64-linux-gnu/alsa-lib"),
                    wireplumber_share = Unpacked("/usr/share/wireplumber");
  if (!Runnable(pipewire) || !Runnable(wireplumber) ||
      ::access((plugins + "/libasound_module_pcm_pipewire.so").c_str(), R_OK) != 0) {
    *why_not = NotUnpacked("PipeWire (pipewire-bin, wireplumber, pipewire-alsa)");
    return false;
  }
  const std::string run = dir_ / "run", home = dir_ / "home", config_home = dir_ / "config",
                    fifo = dir_ / "capture.fifo", alsa = dir_ / "asound.conf", conf = dir_ / "pipewire.conf";
  ::mkdir(run.c_str(), 0700);
  ::mkdir(home.c_str(), 0700);
  // WirePlumber's configuration: the package's own, copied, with this
  // server's changes on top.
  std::filesystem::create_directories(config_home);
  std::filesystem::copy(wireplumber_share, config_home + "/wireplumber",
                        std::filesystem::copy_options::recursive);
  ::mkfifo(fifo.c_str(), 0600);
  const std::string quantum = std::to_string(options.quantum);
  const std::string quanta = options.quantum == 0 ? std::string()
                                                  : "  default.clock.quantum = " + quantum +
                                                        "\n  default.clock.min-quantum = " + quantum +
                                                        "\n  default.clock.max-quantum = " + quantum +
                                                        "\n  default.clock.force-quantum = " + quantum + "\n";
  // Real-time scheduling where it is allowed, as a desktop's PipeWire has it. The
  // graph's driver is a null sink; what leaves it goes into a FIFO (pw-record lost
  // blocks of 128 samples now and then here).
  WriteFileBytes(conf, R"(context.properties = {
  core.daemon = true
  core.name = pipewire-0
  default.clock.rate = 48000
)" + quanta + R"(  support.dbus = false
}
context.spa-libs = {
  audio.convert.* = audioconvert/libspa-audioconvert
  support.* = support/libspa-support
}
context.modules = [
  { name = libpipewire-module-rt
    args = { nice.level = -11  rt.prio = 88  rtportal.enabled = false  rtkit.enabled = false }
    flags = [ ifexists nofail ] }
  { name = libpipewire-module-protocol-native }
  { name = libpipewire-module-metadata }
  { name = libpipewire-module-spa-node-factory }
  { name = libpipewire-module-client-node }
  { name = libpipewire-module-client-device }
  { name = libpipewire-module-access }
  { name = libpipewire-module-adapter }
  { name = libpipewire-module-link-factory }
  { name = libpipewire-module-session-manager }
  { name = libpipewire-module-pipe-tunnel
    args = { tunnel.mode = capture  pipe.filename = ")" +
                           fifo + R"("
             audio.format = S16LE  audio.rate = 48000  audio.channels = 1  audio.position = [ MONO ]
             target.object = cap  stream.props = { stream.capture.sink = true  node.name = capture } } }
]
context.objects = [
  { factory = adapter
    args = { factory.name = support.null-audio-sink  node.name = cap  media.class = Audio/Sink
             audio.position = [ MONO ]  audio.rate = 48000  node.driver = true
             priority.driver = 30000  priority.session = 30000 } }
]
)");
  // Without a session bus, WirePlumber quits unless its portal, device monitors and
  // node suspension are off.
  WriteFileBytes(config_home + "/wireplumber/main.lua.d/51-private.lua", R"(alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
default_access.properties["enable-flatpak-portal"] = false
)");
  std::string enable_all = ReadFileBytes(wireplumber_share + "/main.lua.d/90-enable-all.lua");
  if (const auto at = enable_all.find("load_script(\"suspend-node.lua\")"); at != std::string::npos)
    enable_all.insert(at, "-- ");
  WriteFileBytes(config_home + "/wireplumber/main.lua.d/90-enable-all.lua", enable_all);
  WriteFileBytes(config_home + "/wireplumber/bluetooth.lua.d/51-private.lua",
                 "bluez_monitor.enabled = false\n");
  WriteFileBytes(alsa, "pcm_type.pipewire { lib \"" + plugins + "/libasound_module_pcm_pipewire.so\" }\n" +
                           "ctl_type.pipewire { lib \"" + plugins +
                           "/libasound_module_ctl_pipewire.so\" }\n" +
                           "pcm.!default { type pipewire }\nctl.!default { type pipewire }\n");
  // Server and clients (WirePlumber, songp's ALSA plugin) read PipeWire's
  // configuration from the unpacked package.
  server_env_ = {"XDG_RUNTIME_DIR=" + run,
                 "HOME=" + home,
                 "XDG_CONFIG_HOME=" + config_home,
                 "DBUS_SESSION_BUS_ADDRESS=disabled:",
                 "PIPEWIRE_CONFIG_DIR=" + Unpacked("/usr/share/pipewire"),
                 "WIREPLUMBER_CONFIG_DIR=" + config_home + "/wireplumber",
                 "WIREPLUMBER_DATA_DIR=" + wireplumber_share};
  environment_ = server_env_;
  environment_.push_back("ALSA_CONFIG_PATH=" + alsa);
  std::vector<std::string> extra;
  if (!options.faketime.empty())
    extra = {std::string("LD_PRELOAD=") + kFakeTimeLibrary, "FAKETIME=" + options.faketime};
  server_ = Spawn({pipewire, "-c", conf}, options, "pipewire.log", extra);
  const auto deadline = Steady::now() + kStartPatience;
  while (!Listening(run + "/pipewire-0")) {
    if (!Alive(server_) || Steady::now() > deadline) {
      *why_not = "PipeWire did not start: " + LastLine("pipewire.log");
      return false;
    }
    std::this_thread::sleep_for(2ms);
  }
  helpers_.push_back(Spawn({wireplumber}, options, "wireplumber.log"));
  // The server has the FIFO open for writing: this open does not wait.
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *why_not = "PipeWire's capture will not open: " + std::string(std::strerror(errno));
    return false;
  }
  capture_ = std::thread([this, fd] { Capture(fd); });
  return true;
}

pid_t SoundServer::Spawn(const std::vector<std::string>& argv, const Options& options, const std::string& log,
                         const std::vector<std::string>& extra, int stdout_fd) {
  std::vector<std::string> env = server_env_;
  env.insert(env.end(), extra.begin(), extra.end());
  env.push_back("PATH=/usr/bin:/bin");
  const std::string log_path = dir_ / log;
  // Everything the child needs is made before the fork: the test has threads.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // The child: it goes when the test does, whatever becomes of the test.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(126);
  ::setpgid(0, 0);
  const int null = ::open("/dev/null", O_RDONLY);
  const int out = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(null, STDIN_FILENO);
  ::dup2(stdout_fd >= 0 ? stdout_fd : out, STDOUT_FILENO);
  ::dup2(out, STDERR_FILENO);
  if (!options.cpus.empty()) RunOn(options.cpus);
  ::execve(args[0], args.data(), envp.data());
  ::_exit(127);
}

void SoundServer::Capture(int fd) {
  std::vector<char> buffer(1 << 16);
  std::size_t odd = 0;  // a byte left over from the last read
  char carry = 0;
  while (true) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (::poll(fds, 2, 100) < 0 && errno != EINTR) break;
    if (fds[1].revents) break;
    if (!(fds[0].revents & (POLLIN | POLLHUP))) continue;
    const ssize_t n = ::read(fd, buffer.data() + odd, buffer.size() - odd);
    const auto now = Steady::now();
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      // The writer has gone, as a killed server's does: wait for the end.
      std::this_thread::sleep_for(10ms);
      continue;
    }
    if (odd) buffer[0] = carry;
    const std::size_t bytes = odd + static_cast<std::size_t>(n);
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i + 1 < bytes; i += 2)
      samples_.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(buffer[i]) |
                                                   (static_cast<std::uint8_t>(buffer[i + 1]) << 8)));
    odd = bytes % 2;
    carry = odd ? buffer[bytes - 1] : 0;
    arrivals_.push_back({samples_.size(), now});
  }
  ::close(fd);
}

bool SoundServer::AwaitSound(std::string* why_not) {
  const auto deadline = Steady::now() + kStartPatience;
  while (true) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (samples_.size() >= static_cast<std::size_t>(kRate / 100)) return true;
    }
    if (!Alive(server_) || Steady::now() > deadline) {
      *why_not = name_ + " plays nothing into its sink: " +
                 LastLine(name_.starts_with("Pulse") ? "pulseaudio.log" : "pipewire.log");
      return false;
    }
    std::this_thread::sleep_for(5ms);
  }
}

std::string SoundServer::LastLine(const std::string& log) const {
  std::ifstream in(dir_ / log);
  std::string line, last = "(no message)";
  while (std::getline(in, line))
    if (!line.empty()) last = line;
  return last;
}

std::vector<std::int16_t> SoundServer::samples() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return samples_;
}

Steady::time_point SoundServer::ArrivalOf(std::size_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto read = std::find_if(arrivals_.begin(), arrivals_.end(),
                           [&](const Arrival& arrival) { return arrival.samples > index; });
  if (read == arrivals_.end()) return Steady::time_point::max();
  // The sink's samples leave it one after another at its rate, and each read comes a
  // moment after one of the samples it gives left: its last where the capture trails the
  // sound (parec), its first where the sink hands over a whole cycle at once (PipeWire).
  // So each read bounds when any sample left, from that one's place; a read may come
  // late, never early, and of the reads of the next 100 ms of sound the earliest bound is
  // the nearest.
  constexpr std::size_t kLookAhead = kRate / 10;
  Steady::time_point left = Steady::time_point::max();
  for (const std::size_t first = read->samples;
       read != arrivals_.end() && read->samples <= first + kLookAhead; ++read) {
    const std::size_t given_first = read == arrivals_.begin() ? 0 : std::prev(read)->samples;
    const double anchor = double(paced_reads_ ? read->samples - 1 : given_first);
    left = std::min(left, read->at + std::chrono::duration_cast<Steady::duration>(
                                         std::chrono::duration<double>((double(index) - anchor) / kRate)));
  }
  return left;
}

void SoundServer::Signal(int signal) { ::kill(server_, signal); }

CpuPair::CpuPair() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  std::vector<int> cpus;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  if (cpus.size() < 2) {
    cpus_ = cpus;
    return;
  }
  // One pair for each four cores at most, the first pair whatever the machine,
  // so that the cores around the tests stay half idle: with every core of the
  // machine busy, the servers' cycles, real-time threads and all, now and then
  // miss one, however the tests' own two cores are kept (docs/testing.md).
  const std::size_t pairs = std::max<std::size_t>(1, cpus.size() / 4);
  // A pair is held by a socket bound to its name in the abstract namespace, which
  // the whole machine shares whatever the user, and which goes with the process
  // however it ends; a name is bound once at a time.
  while (true) {
    for (std::size_t first = 0; first + 1 < cpus.size() && first / 2 < pairs; first += 2) {
      const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (socket < 0) {
        cpus_ = {cpus[0], cpus[1]};  // unheld: still two cores, if shared
        return;
      }
      const std::string name =
          "plovik-songs-tests-cpus-" + std::to_string(cpus[first]) + "-" + std::to_string(cpus[first + 1]);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path + 1, name.data(), name.size());
      if (::bind(socket, reinterpret_cast<const sockaddr*>(&address),
                 static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())) == 0) {
        held_ = socket;
        cpus_ = {cpus[first], cpus[first + 1]};
        return;
      }
      ::close(socket);
    }
    std::this_thread::sleep_for(50ms);
  }
}

CpuPair::~CpuPair() {
  if (held_ >= 0) ::close(held_);
}

bool RealTimeAllowed() {
  bool allowed = false;
  std::thread([&] {
    sched_param param{};
    param.sched_priority = 10;
    allowed = ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) == 0;
  }).join();
  return allowed;
}

void RunOn(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (const int cpu : cpus) CPU_SET(cpu, &set);
  ::sched_setaffinity(0, sizeof set, &set);
}

BusyCpu::BusyCpu(int cpu) {
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ != 0) return;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(0);
  RunOn({cpu});
  volatile unsigned long spin = 0;
  while (true) spin = spin + 1;
}

BusyCpu::~BusyCpu() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace songs::testing
