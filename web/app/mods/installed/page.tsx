import { InstalledContent } from "@/components/content/installed-content";

export default function InstalledModsPage() {
  return <InstalledContent />;
}
