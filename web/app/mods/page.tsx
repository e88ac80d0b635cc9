import { ContentBrowser } from "@/components/content/content-browser";

export default function ModsPage() {
  return <ContentBrowser />;
}
